MATCH ()-[r:R]->()
RETURN properties(r) AS m