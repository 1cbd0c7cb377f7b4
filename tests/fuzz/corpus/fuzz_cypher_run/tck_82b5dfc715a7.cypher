MATCH (n:N)
REMOVE n.name
WITH n
WHERE n.num % 2 = 0
RETURN n.num AS num