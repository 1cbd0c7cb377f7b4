MATCH (n:N)
REMOVE n.name
RETURN sum(n.num) AS sum