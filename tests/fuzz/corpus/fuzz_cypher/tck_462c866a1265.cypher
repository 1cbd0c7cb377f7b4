MATCH (n)
RETURN n.name, count(n.num)