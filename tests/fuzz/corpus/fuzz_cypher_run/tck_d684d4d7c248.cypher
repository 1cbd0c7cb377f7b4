MATCH (n)
WHERE 10 < n.num <= 3
RETURN n.num