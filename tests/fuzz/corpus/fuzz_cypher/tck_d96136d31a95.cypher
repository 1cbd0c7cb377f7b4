MATCH (a)
WITH a.name2 AS name
WHERE name = 'B' OR a.name2 = 'C'
RETURN *