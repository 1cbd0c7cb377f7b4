UNWIND [true, false] AS a
UNWIND [true, false] AS b
RETURN a, b, NOT (a AND b) = (NOT (a) OR NOT (b)) AS result