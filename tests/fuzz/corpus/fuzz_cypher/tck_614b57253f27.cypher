MATCH ()--()
RETURN count(*)