MATCH (a)-[r]->(b)
WHERE r.name = $param
RETURN b