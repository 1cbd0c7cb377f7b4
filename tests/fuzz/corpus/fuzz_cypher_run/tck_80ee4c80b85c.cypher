UNWIND [true, false] AS a
UNWIND [true, false] AS b
RETURN a, b, (a XOR b) = (b XOR a) AS result