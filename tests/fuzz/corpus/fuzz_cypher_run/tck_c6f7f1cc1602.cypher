MATCH (:A)-->()--()
RETURN count(*)