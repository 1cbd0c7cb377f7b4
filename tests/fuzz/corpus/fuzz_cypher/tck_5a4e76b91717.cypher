MATCH ()-[]-()-[]-()
RETURN count(*)