WITH 42 AS var
MERGE (c:N {var: var})