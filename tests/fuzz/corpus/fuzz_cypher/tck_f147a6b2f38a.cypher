WITH [123, {existing: 42, notMissing: null}] AS list
RETURN (list[1]).missing, (list[1]).notMissing, (list[1]).existing