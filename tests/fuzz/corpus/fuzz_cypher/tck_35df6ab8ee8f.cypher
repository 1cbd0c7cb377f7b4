MATCH (a:A), (b:B)
WHERE a.id = b.id
RETURN a, b