MATCH (a1)-[r:T]->()
WITH r, a1
MATCH (a1)-[r:T]->(b2)
RETURN a1, r, b2