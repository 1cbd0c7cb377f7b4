MATCH (a)
RETURN a, a:B AS result