MATCH (a)
WITH DISTINCT a.name AS name
RETURN name