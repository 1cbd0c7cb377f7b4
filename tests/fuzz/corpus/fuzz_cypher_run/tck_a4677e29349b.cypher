MATCH (n)-[rel]->(x)
WITH n, x
WHERE n.animal = x.animal
RETURN n, x