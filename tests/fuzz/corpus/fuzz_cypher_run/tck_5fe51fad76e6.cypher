MATCH (a)
WITH a.name2 AS name
WHERE name = 'B'
RETURN *