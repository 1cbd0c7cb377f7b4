MATCH (a:A), (b:B)
WITH a, b
WHERE a.id = b.id
RETURN a, b