MATCH (a)-[r]->()
RETURN a AS foo, r AS bar