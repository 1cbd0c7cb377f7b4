MATCH ()-[r:R]->()
REMOVE r.name
RETURN r.num AS num
SKIP 2 LIMIT 2