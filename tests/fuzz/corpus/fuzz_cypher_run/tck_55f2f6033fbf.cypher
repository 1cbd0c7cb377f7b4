MATCH (a:A), (b:B)
MERGE (a)-[r:T {numbers: [42, 43]}]->(b)
RETURN count(*)