MATCH (a)-[:A]->()-[:B]->(a)
RETURN a.name