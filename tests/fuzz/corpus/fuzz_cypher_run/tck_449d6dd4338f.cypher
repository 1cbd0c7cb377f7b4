UNWIND [true, false, null] AS a
UNWIND [true, false, null] AS b
WITH collect((NOT (a <comp> b)) = ((NOT a) <comp> b)) AS eq
RETURN all(x IN eq WHERE x) AS result