CREATE (n {id: 12, name: 'foo'})
RETURN n.id AS id, n.name AS p