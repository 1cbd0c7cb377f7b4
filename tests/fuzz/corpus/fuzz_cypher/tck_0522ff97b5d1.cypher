UNWIND [true, false] AS bools
WITH bools
ORDER BY bools DESC
LIMIT 1
RETURN bools