MATCH (n:Person)-->()
WHERE n.name = 'Bob'
RETURN n