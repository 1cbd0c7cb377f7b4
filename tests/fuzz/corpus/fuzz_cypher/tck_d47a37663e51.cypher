MATCH (a:A)<-[r1:R1]-(b:B)-[r2:R2]->(c:C)
RETURN *