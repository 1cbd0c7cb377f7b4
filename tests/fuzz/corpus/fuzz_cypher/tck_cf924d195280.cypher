MATCH (a:A)-[:R]->(b:B)-[:R]->(c:C)
RETURN a, b, c