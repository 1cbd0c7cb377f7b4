UNWIND [1.5, 1.3, 999.99] AS floats
RETURN floats
ORDER BY floats DESC