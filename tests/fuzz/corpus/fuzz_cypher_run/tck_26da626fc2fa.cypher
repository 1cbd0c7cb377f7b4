MATCH (a:A), (b:B)
MERGE (a)-[r:TYPE]->(b)
RETURN count(*)