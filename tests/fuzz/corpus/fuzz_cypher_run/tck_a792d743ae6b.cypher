RETURN true XOR false AND false AS a,
true XOR (false AND false) AS b,
(true XOR false) AND false AS c