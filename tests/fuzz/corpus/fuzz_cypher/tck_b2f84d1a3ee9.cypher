MATCH <pattern>
RETURN r