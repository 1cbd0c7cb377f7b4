OPTIONAL MATCH (n:DoesNotExist)
RETURN labels(n), labels(null)