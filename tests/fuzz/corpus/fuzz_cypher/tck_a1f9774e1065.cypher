CREATE (n {})
CREATE (n:Bar)-[:OWNS]->(:Dog)