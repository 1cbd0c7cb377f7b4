CREATE (n {id: 12, name: null})
RETURN n.id AS id, n.name AS p