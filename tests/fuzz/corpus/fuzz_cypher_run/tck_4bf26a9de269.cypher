MATCH (a)-[:A]->(b), (b)-[:B]->(a)
RETURN a.name