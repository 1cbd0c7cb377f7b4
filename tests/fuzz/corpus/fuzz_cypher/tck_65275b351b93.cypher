CREATE (node :Foo:Bar)
RETURN labels(node)