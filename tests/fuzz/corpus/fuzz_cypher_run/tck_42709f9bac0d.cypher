MATCH (a)
WITH a
WHERE a.name = 'B'
RETURN a