CREATE (n:Foo)
CREATE (n:Bar)-[:OWNS]->(:Dog)