WITH 1 AS a, 'b' AS b, 3 AS c, true AS d
WITH a, b
WITH a
ORDER BY <sort>
RETURN a