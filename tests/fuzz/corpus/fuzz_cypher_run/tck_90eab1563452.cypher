MERGE (a:A)
MERGE (b:B)
MERGE (a)-[:FOO]->(b)