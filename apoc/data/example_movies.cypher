CREATE (m0:Movie {title: "The Golden Mirror", released: 1998, tagline: "No winter keeps its own time."})
CREATE (m1:Movie {title: "The Winter Voyage", released: 2012, tagline: "One promise has a price."})
CREATE (m2:Movie {title: "The Paper Mirror", released: 1993, tagline: "No winter changes everything."})
CREATE (m3:Movie {title: "The Midnight Quarry", released: 1975, tagline: "Each road is never quite finished."})
CREATE (m4:Movie {title: "The Restless Lantern", released: 1999, tagline: "Some promise keeps its own time."})
CREATE (m5:Movie {title: "The Restless Archive", released: 1982, tagline: "Each river changes everything."})
CREATE (m6:Movie {title: "The Copper Lantern", released: 2011, tagline: "Every song ends at dawn."})
CREATE (m7:Movie {title: "The Broken Ledger", released: 2008, tagline: "Each river keeps its own time."})
CREATE (m8:Movie {title: "The Silent Horizon", released: 1994, tagline: "Each song leads home."})
CREATE (m9:Movie {title: "The Midnight Lantern", released: 2002, tagline: "Every secret keeps its own time."})
CREATE (m10:Movie {title: "The Restless Beacon", released: 2012, tagline: "No river changes everything."})
CREATE (m11:Movie {title: "The Northern Garden", released: 1994, tagline: "No song leads home."})
CREATE (m12:Movie {title: "The Velvet Archive", released: 2004, tagline: "Some city ends at dawn."})
CREATE (m13:Movie {title: "The Salt Bridge", released: 1990, tagline: "One promise is never quite finished."})
CREATE (m14:Movie {title: "The Amber Horizon", released: 1989, tagline: "Some letter ends at dawn."})
CREATE (m15:Movie {title: "The Hollow Voyage", released: 1994, tagline: "Every river changes everything."})
CREATE (m16:Movie {title: "The Distant Frontier", released: 1976, tagline: "One winter starts with a question."})
CREATE (m17:Movie {title: "The Salt Mirror", released: 2001, tagline: "Every secret has a price."})
CREATE (m18:Movie {title: "The Silent Orchard", released: 1987, tagline: "No letter is never quite finished."})
CREATE (m19:Movie {title: "The Iron Frontier", released: 1984, tagline: "One song is never quite finished."})
CREATE (m20:Movie {title: "The Winter Compass", released: 1983, tagline: "Each letter changes everything."})
CREATE (m21:Movie {title: "The Midnight Voyage", released: 2010, tagline: "Some city changes everything."})
CREATE (m22:Movie {title: "The Golden Meridian", released: 1988, tagline: "Every letter ends at dawn."})
CREATE (m23:Movie {title: "The Velvet Echo", released: 1982, tagline: "One promise has a price."})
CREATE (m24:Movie {title: "The Salt Compass", released: 2009, tagline: "Every letter ends at dawn."})
CREATE (m25:Movie {title: "The Hidden Lantern", released: 1997, tagline: "One letter remembers."})
CREATE (m26:Movie {title: "The Midnight Orchard", released: 1977, tagline: "One winter is never quite finished."})
CREATE (m27:Movie {title: "The Velvet Harbour", released: 1979, tagline: "One city ends at dawn."})
CREATE (m28:Movie {title: "The Hollow Orchard", released: 2008, tagline: "Some promise changes everything."})
CREATE (m29:Movie {title: "The Iron Orchard", released: 1986, tagline: "Each city remembers."})
CREATE (m30:Movie {title: "The Hidden Compass", released: 1993, tagline: "One river remembers."})
CREATE (m31:Movie {title: "The Quiet Archive", released: 1992, tagline: "Every road has a price."})
CREATE (m32:Movie {title: "The Hidden Frontier", released: 1998, tagline: "Every secret starts with a question."})
CREATE (m33:Movie {title: "The Broken Quarry", released: 1980, tagline: "No winter remembers."})
CREATE (m34:Movie {title: "The Distant Orchard", released: 1978})
CREATE (m35:Movie {title: "The Golden Archive", released: 2007, tagline: "Each river starts with a question."})
CREATE (m36:Movie {title: "The Restless Compass", released: 1983, tagline: "Some winter keeps its own time."})
CREATE (m37:Movie {title: "The Iron Garden", released: 1995, tagline: "One river changes everything."})
CREATE (p0:Person {name: "Zeno Ulgard", born: 1938})
CREATE (p1:Person {name: "Kaia Norward", born: 1942})
CREATE (p2:Person {name: "Greta Albrook", born: 1948})
CREATE (p3:Person {name: "Fenn Junvale", born: 1974})
CREATE (p4:Person {name: "Rhea Kelgard", born: 1969})
CREATE (p5:Person {name: "Quill Pelston", born: 1955})
CREATE (p6:Person {name: "Quill Pelgard", born: 1985})
CREATE (p7:Person {name: "Tamsin Lorward", born: 1994})
CREATE (p8:Person {name: "Pavo Norridge", born: 1987})
CREATE (p9:Person {name: "Fenn Torridge", born: 1988})
CREATE (p10:Person {name: "Tamsin Istgard", born: 1979})
CREATE (p11:Person {name: "Dorin Rosley", born: 1970})
CREATE (p12:Person {name: "Nils Holden", born: 1960})
CREATE (p13:Person {name: "Mira Evergard", born: 1956})
CREATE (p14:Person {name: "Ava Quenden", born: 1985})
CREATE (p15:Person {name: "Wren Sarward", born: 1988})
CREATE (p16:Person {name: "Wren Lorridge", born: 1940})
CREATE (p17:Person {name: "Hale Sarridge", born: 1952})
CREATE (p18:Person {name: "Ava Quenridge", born: 1975})
CREATE (p19:Person {name: "Tamsin Falridge", born: 1969})
CREATE (p20:Person {name: "Rhea Holston", born: 1944})
CREATE (p21:Person {name: "Rhea Albrook", born: 1949})
CREATE (p22:Person {name: "Celia Vesward", born: 1956})
CREATE (p23:Person {name: "Ulla Marley", born: 1950})
CREATE (p24:Person {name: "Greta Dalgard", born: 1958})
CREATE (p25:Person {name: "Bram Holfield", born: 1970})
CREATE (p26:Person {name: "Bram Junridge", born: 1973})
CREATE (p27:Person {name: "Vance Dalholt", born: 1938})
CREATE (p28:Person {name: "Ava Sarward", born: 1971})
CREATE (p29:Person {name: "Kaia Rosgard", born: 1935})
CREATE (p30:Person {name: "Fenn Junston", born: 1966})
CREATE (p31:Person {name: "Ulla Vesbrook", born: 1971})
CREATE (p32:Person {name: "Pavo Marley", born: 1974})
CREATE (p33:Person {name: "Yara Dalmont", born: 1934})
CREATE (p34:Person {name: "Ulla Rosden", born: 1991})
CREATE (p35:Person {name: "Mira Falholt", born: 1984})
CREATE (p36:Person {name: "Wren Falmont", born: 1981})
CREATE (p37:Person {name: "Elsa Junbrook", born: 1940})
CREATE (p38:Person {name: "Fenn Wilgard", born: 1947})
CREATE (p39:Person {name: "Vance Wilridge", born: 1993})
CREATE (p40:Person {name: "Hale Everwick", born: 1964})
CREATE (p41:Person {name: "Rhea Evervale", born: 1962})
CREATE (p42:Person {name: "Kaia Vesfield"})
CREATE (p43:Person {name: "Odile Pelholt", born: 1988})
CREATE (p44:Person {name: "Xavi Torgard", born: 1939})
CREATE (p45:Person {name: "Lenz Dalvale", born: 1953})
CREATE (p46:Person {name: "Zeno Sarmont", born: 1966})
CREATE (p47:Person {name: "Celia Holholt", born: 1939})
CREATE (p48:Person {name: "Pavo Dalmont", born: 1937})
CREATE (p49:Person {name: "Hale Marridge", born: 1988})
CREATE (p50:Person {name: "Yara Everbrook", born: 1973})
CREATE (p51:Person {name: "Vance Lorholt", born: 1962})
CREATE (p52:Person {name: "Rhea Veswick", born: 1985})
CREATE (p53:Person {name: "Elsa Wilston", born: 1936})
CREATE (p54:Person {name: "Ava Rosvale", born: 1988})
CREATE (p55:Person {name: "Tamsin Holmont", born: 1977})
CREATE (p56:Person {name: "Elsa Sarbrook", born: 1945})
CREATE (p57:Person {name: "Zeno Norbrook", born: 1940})
CREATE (p58:Person {name: "Yara Norvale", born: 1950})
CREATE (p59:Person {name: "Kaia Quenward", born: 1953})
CREATE (p60:Person {name: "Pavo Istden", born: 1994})
CREATE (p61:Person {name: "Tamsin Sarholt", born: 1936})
CREATE (p62:Person {name: "Ulla Cormont", born: 1939})
CREATE (p63:Person {name: "Mira Quenward", born: 1943})
CREATE (p64:Person {name: "Tamsin Dalden", born: 1963})
CREATE (p65:Person {name: "Pavo Torfield", born: 1945})
CREATE (p66:Person {name: "Lenz Istden", born: 1993})
CREATE (p67:Person {name: "Pavo Ostbrook", born: 1965})
CREATE (p68:Person {name: "Kaia Alvale", born: 1974})
CREATE (p69:Person {name: "Celia Belholt", born: 1976})
CREATE (p70:Person {name: "Hale Istmont", born: 1991})
CREATE (p71:Person {name: "Ulla Dalholt", born: 1950})
CREATE (p72:Person {name: "Ulla Gargard", born: 1981})
CREATE (p73:Person {name: "Vance Algard", born: 1940})
CREATE (p74:Person {name: "Vance Norwick", born: 1937})
CREATE (p75:Person {name: "Ines Torley", born: 1967})
CREATE (p76:Person {name: "Dorin Quenvale", born: 1963})
CREATE (p77:Person {name: "Kaia Vesston", born: 1976})
CREATE (p78:Person {name: "Joran Rosvale", born: 1962})
CREATE (p79:Person {name: "Wren Rosward", born: 1944})
CREATE (p80:Person {name: "Xavi Normont", born: 1980})
CREATE (p81:Person {name: "Vance Ostfield", born: 1965})
CREATE (p82:Person {name: "Joran Torley", born: 1991})
CREATE (p83:Person {name: "Tamsin Wilridge", born: 1968})
CREATE (p84:Person {name: "Xavi Dalmont", born: 1981})
CREATE (p85:Person {name: "Greta Pelwick", born: 1985})
CREATE (p86:Person {name: "Vance Corston", born: 1979})
CREATE (p87:Person {name: "Tamsin Sargard"})
CREATE (p88:Person {name: "Fenn Corridge", born: 1970})
CREATE (p89:Person {name: "Lenz Ostbrook", born: 1988})
CREATE (p90:Person {name: "Ulla Ulley", born: 1958})
CREATE (p91:Person {name: "Soren Lorvale", born: 1948})
CREATE (p92:Person {name: "Xavi Norden", born: 1943})
CREATE (p93:Person {name: "Hale Wilden", born: 1945})
CREATE (p94:Person {name: "Bram Kelley", born: 1938})
CREATE (p95:Person {name: "Dorin Dalley", born: 1938})
CREATE (p96:Person {name: "Tamsin Istden", born: 1963})
CREATE (p97:Person {name: "Kaia Corvale", born: 1932})
CREATE (p98:Person {name: "Odile Kelston", born: 1954})
CREATE (p99:Person {name: "Vance Corward", born: 1934})
CREATE (p100:Person {name: "Vance Falbrook", born: 1966})
CREATE (p101:Person {name: "Rhea Belridge"})
CREATE (p102:Person {name: "Xavi Alholt", born: 1961})
CREATE (p103:Person {name: "Bram Vesholt", born: 1946})
CREATE (p104:Person {name: "Ava Sarwick", born: 1936})
CREATE (p105:Person {name: "Odile Vesmont", born: 1973})
CREATE (p106:Person {name: "Rhea Alden", born: 1945})
CREATE (p107:Person {name: "Odile Sarfield", born: 1989})
CREATE (p108:Person {name: "Greta Istmont", born: 1936})
CREATE (p109:Person {name: "Nils Corridge", born: 1970})
CREATE (p110:Person {name: "Tamsin Everston", born: 1975})
CREATE (p111:Person {name: "Ines Falfield", born: 1943})
CREATE (p112:Person {name: "Bram Alholt", born: 1992})
CREATE (p113:Person {name: "Vance Vesvale", born: 1937})
CREATE (p114:Person {name: "Odile Sarridge", born: 1944})
CREATE (p115:Person {name: "Greta Lormont", born: 1958})
CREATE (p116:Person {name: "Xavi Ostgard", born: 1967})
CREATE (p117:Person {name: "Elsa Pelley", born: 1967})
CREATE (p118:Person {name: "Ava Junbrook", born: 1995})
CREATE (p119:Person {name: "Xavi Wilden"})
CREATE (p120:Person {name: "Ava Holridge", born: 1977})
CREATE (p121:Person {name: "Bram Rosridge", born: 1965})
CREATE (p122:Person {name: "Odile Everfield", born: 1947})
CREATE (p123:Person {name: "Mira Istwick", born: 1939})
CREATE (p124:Person {name: "Wren Garvale", born: 1972})
CREATE (p125:Person {name: "Odile Marward", born: 1984})
CREATE (p126:Person {name: "Wren Marwick", born: 1954})
CREATE (p127:Person {name: "Celia Belvale", born: 1993})
CREATE (p128:Person {name: "Ulla Alholt"})
CREATE (p129:Person {name: "Pavo Norvale", born: 1971})
CREATE (p130:Person {name: "Pavo Junston", born: 1935})
CREATE (p29)-[:ACTED_IN {roles: ["Captain Dalvale", "Fenn"]}]->(m0),
       (p40)-[:ACTED_IN {roles: ["Inspector Alridge", "Ava"]}]->(m0),
       (p102)-[:ACTED_IN {roles: ["Inspector Corfield", "Xavi"]}]->(m0),
       (p122)-[:ACTED_IN {roles: ["Sister Algard"]}]->(m0),
       (p39)-[:DIRECTED]->(m0),
       (p41)-[:PRODUCED]->(m0),
       (p30)-[:WROTE]->(m0)
CREATE (p12)-[:ACTED_IN {roles: ["Agent Belwick"]}]->(m1),
       (p15)-[:ACTED_IN {roles: ["Mayor Rosvale"]}]->(m1),
       (p23)-[:ACTED_IN {roles: ["Professor Kelley"]}]->(m1),
       (p69)-[:ACTED_IN {roles: ["Inspector Holbrook"]}]->(m1),
       (p94)-[:ACTED_IN {roles: ["Doctor Ulholt"]}]->(m1),
       (p10)-[:DIRECTED]->(m1),
       (p107)-[:PRODUCED]->(m1),
       (p129)-[:REVIEWED {summary: "A mess with two great scenes", rating: 87}]->(m1),
       (p40)-[:WROTE]->(m1)
CREATE (p25)-[:ACTED_IN {roles: ["Sister Marfield"]}]->(m2),
       (p32)-[:ACTED_IN {roles: ["Professor Marden"]}]->(m2),
       (p95)-[:ACTED_IN {roles: ["Professor Corfield"]}]->(m2),
       (p100)-[:ACTED_IN {roles: ["Doctor Corbrook"]}]->(m2),
       (p117)-[:ACTED_IN {roles: ["Professor Torston"]}]->(m2),
       (p59)-[:DIRECTED]->(m2),
       (p127)-[:DIRECTED]->(m2)
CREATE (p70)-[:ACTED_IN {roles: ["Sister Kelston", "Dorin"]}]->(m3),
       (p112)-[:ACTED_IN {roles: ["Captain Torholt", "Soren"]}]->(m3),
       (p113)-[:ACTED_IN {roles: ["Mayor Ulholt"]}]->(m3),
       (p124)-[:ACTED_IN {roles: ["Sister Norward"]}]->(m3),
       (p124)-[:DIRECTED]->(m3),
       (p6)-[:WROTE]->(m3)
CREATE (p11)-[:ACTED_IN {roles: ["Inspector Marwick"]}]->(m4),
       (p31)-[:ACTED_IN {roles: ["Doctor Marvale"]}]->(m4),
       (p85)-[:ACTED_IN {roles: ["Inspector Istden"]}]->(m4),
       (p120)-[:ACTED_IN {roles: ["Inspector Evergard"]}]->(m4),
       (p56)-[:DIRECTED]->(m4),
       (p119)-[:PRODUCED]->(m4)
CREATE (p13)-[:ACTED_IN {roles: ["Agent Istley"]}]->(m5),
       (p43)-[:ACTED_IN {roles: ["Sister Wilden"]}]->(m5),
       (p49)-[:ACTED_IN {roles: ["Mayor Pelden"]}]->(m5),
       (p55)-[:ACTED_IN {roles: ["Professor Lorholt"]}]->(m5),
       (p30)-[:DIRECTED]->(m5)
CREATE (p30)-[:ACTED_IN {roles: ["Sister Lorholt"]}]->(m6),
       (p48)-[:ACTED_IN {roles: ["Professor Sarston"]}]->(m6),
       (p83)-[:ACTED_IN {roles: ["Agent Ostwick"]}]->(m6),
       (p85)-[:ACTED_IN {roles: ["Agent Dalward"]}]->(m6),
       (p125)-[:ACTED_IN {roles: ["Captain Marridge"]}]->(m6),
       (p93)-[:DIRECTED]->(m6)
CREATE (p2)-[:ACTED_IN {roles: ["Captain Holden"]}]->(m7),
       (p24)-[:ACTED_IN {roles: ["Sister Ostden"]}]->(m7),
       (p59)-[:ACTED_IN {roles: ["Inspector Norgard", "Greta"]}]->(m7),
       (p65)-[:ACTED_IN {roles: ["Inspector Quenley", "Hale"]}]->(m7),
       (p80)-[:ACTED_IN {roles: ["Sister Ostbrook"]}]->(m7),
       (p124)-[:DIRECTED]->(m7),
       (p23)-[:PRODUCED]->(m7)
CREATE (p57)-[:ACTED_IN {roles: ["Sister Corbrook"]}]->(m8),
       (p79)-[:ACTED_IN {roles: ["Doctor Sarwick", "Hale"]}]->(m8),
       (p101)-[:ACTED_IN {roles: ["Captain Corridge"]}]->(m8),
       (p105)-[:ACTED_IN {roles: ["Agent Ostmont"]}]->(m8),
       (p108)-[:ACTED_IN {roles: ["Doctor Torgard"]}]->(m8),
       (p45)-[:DIRECTED]->(m8),
       (p47)-[:DIRECTED]->(m8)
CREATE (p72)-[:ACTED_IN {roles: ["Mayor Holward"]}]->(m9),
       (p79)-[:ACTED_IN {roles: ["Doctor Junden", "Bram"]}]->(m9),
       (p99)-[:ACTED_IN {roles: ["Professor Ostfield"]}]->(m9),
       (p116)-[:ACTED_IN {roles: ["Mayor Pelston"]}]->(m9),
       (p10)-[:DIRECTED]->(m9)
CREATE (p9)-[:ACTED_IN {roles: ["Mayor Quenvale"]}]->(m10),
       (p21)-[:ACTED_IN {roles: ["Agent Kelwick"]}]->(m10),
       (p58)-[:ACTED_IN {roles: ["Mayor Lorwick"]}]->(m10),
       (p113)-[:ACTED_IN {roles: ["Agent Holridge"]}]->(m10),
       (p115)-[:ACTED_IN {roles: ["Captain Ostgard"]}]->(m10),
       (p43)-[:DIRECTED]->(m10),
       (p117)-[:DIRECTED]->(m10),
       (p26)-[:PRODUCED]->(m10)
CREATE (p18)-[:ACTED_IN {roles: ["Professor Garfield"]}]->(m11),
       (p39)-[:ACTED_IN {roles: ["Inspector Rosgard"]}]->(m11),
       (p59)-[:ACTED_IN {roles: ["Inspector Ulfield"]}]->(m11),
       (p93)-[:ACTED_IN {roles: ["Sister Falridge"]}]->(m11),
       (p126)-[:ACTED_IN {roles: ["Inspector Falden"]}]->(m11),
       (p41)-[:DIRECTED]->(m11)
CREATE (p21)-[:ACTED_IN {roles: ["Sister Rosston"]}]->(m12),
       (p59)-[:ACTED_IN {roles: ["Captain Quenward"]}]->(m12),
       (p63)-[:ACTED_IN {roles: ["Mayor Ostridge"]}]->(m12),
       (p115)-[:ACTED_IN {roles: ["Captain Torfield"]}]->(m12),
       (p50)-[:DIRECTED]->(m12),
       (p67)-[:PRODUCED]->(m12)
CREATE (p27)-[:ACTED_IN {roles: ["Inspector Garley"]}]->(m13),
       (p66)-[:ACTED_IN {roles: ["Inspector Lorward"]}]->(m13),
       (p87)-[:ACTED_IN {roles: ["Captain Dalridge"]}]->(m13),
       (p89)-[:ACTED_IN {roles: ["Agent Marfield"]}]->(m13),
       (p123)-[:ACTED_IN {roles: ["Mayor Kelgard"]}]->(m13),
       (p38)-[:DIRECTED]->(m13),
       (p120)-[:DIRECTED]->(m13)
CREATE (p7)-[:ACTED_IN {roles: ["Mayor Evervale", "Wren"]}]->(m14),
       (p47)-[:ACTED_IN {roles: ["Professor Istston"]}]->(m14),
       (p81)-[:ACTED_IN {roles: ["Agent Marfield"]}]->(m14),
       (p116)-[:ACTED_IN {roles: ["Doctor Kelwick", "Soren"]}]->(m14),
       (p44)-[:DIRECTED]->(m14),
       (p51)-[:WROTE]->(m14)
CREATE (p16)-[:ACTED_IN {roles: ["Sister Sarden"]}]->(m15),
       (p40)-[:ACTED_IN {roles: ["Captain Pelridge"]}]->(m15),
       (p74)-[:ACTED_IN {roles: ["Mayor Torley"]}]->(m15),
       (p124)-[:ACTED_IN {roles: ["Doctor Corden"]}]->(m15),
       (p127)-[:DIRECTED]->(m15),
       (p129)-[:REVIEWED {summary: "Too long by a reel, yet oddly moving", rating: 59}]->(m15)
CREATE (p27)-[:ACTED_IN {roles: ["Sister Sarholt"]}]->(m16),
       (p28)-[:ACTED_IN {roles: ["Mayor Kelmont"]}]->(m16),
       (p45)-[:ACTED_IN {roles: ["Mayor Rosridge"]}]->(m16),
       (p51)-[:ACTED_IN {roles: ["Agent Vesgard"]}]->(m16),
       (p73)-[:ACTED_IN {roles: ["Mayor Kelston"]}]->(m16),
       (p4)-[:DIRECTED]->(m16),
       (p59)-[:PRODUCED]->(m16)
CREATE (p4)-[:ACTED_IN {roles: ["Doctor Istwick"]}]->(m17),
       (p26)-[:ACTED_IN {roles: ["Mayor Kelvale"]}]->(m17),
       (p71)-[:ACTED_IN {roles: ["Professor Torden"]}]->(m17),
       (p82)-[:ACTED_IN {roles: ["Captain Ulgard"]}]->(m17),
       (p96)-[:ACTED_IN {roles: ["Sister Ostmont"]}]->(m17),
       (p29)-[:DIRECTED]->(m17)
CREATE (p10)-[:ACTED_IN {roles: ["Sister Sarden"]}]->(m18),
       (p37)-[:ACTED_IN {roles: ["Captain Belward"]}]->(m18),
       (p86)-[:ACTED_IN {roles: ["Doctor Ostholt"]}]->(m18),
       (p124)-[:ACTED_IN {roles: ["Inspector Torridge"]}]->(m18),
       (p42)-[:DIRECTED]->(m18)
CREATE (p6)-[:ACTED_IN {roles: ["Captain Lorden"]}]->(m19),
       (p36)-[:ACTED_IN {roles: ["Sister Norston"]}]->(m19),
       (p77)-[:ACTED_IN {roles: ["Inspector Belden"]}]->(m19),
       (p97)-[:ACTED_IN {roles: ["Mayor Lorden"]}]->(m19),
       (p104)-[:ACTED_IN {roles: ["Professor Junholt"]}]->(m19),
       (p92)-[:DIRECTED]->(m19),
       (p37)-[:PRODUCED]->(m19)
CREATE (p1)-[:ACTED_IN {roles: ["Sister Garmont"]}]->(m20),
       (p45)-[:ACTED_IN {roles: ["Sister Wilgard"]}]->(m20),
       (p52)-[:ACTED_IN {roles: ["Mayor Torley"]}]->(m20),
       (p64)-[:ACTED_IN {roles: ["Agent Pelgard"]}]->(m20),
       (p70)-[:ACTED_IN {roles: ["Captain Everridge"]}]->(m20),
       (p68)-[:DIRECTED]->(m20)
CREATE (p5)-[:ACTED_IN {roles: ["Captain Junridge"]}]->(m21),
       (p22)-[:ACTED_IN {roles: ["Mayor Marridge"]}]->(m21),
       (p67)-[:ACTED_IN {roles: ["Mayor Kelward"]}]->(m21),
       (p79)-[:ACTED_IN {roles: ["Captain Algard"]}]->(m21),
       (p99)-[:ACTED_IN {roles: ["Sister Lorden"]}]->(m21),
       (p126)-[:DIRECTED]->(m21),
       (p129)-[:REVIEWED {summary: "Worth it for the final act", rating: 76}]->(m21)
CREATE (p3)-[:ACTED_IN {roles: ["Agent Rosholt"]}]->(m22),
       (p6)-[:ACTED_IN {roles: ["Captain Pelgard"]}]->(m22),
       (p11)-[:ACTED_IN {roles: ["Doctor Wilgard"]}]->(m22),
       (p106)-[:ACTED_IN {roles: ["Professor Rosfield"]}]->(m22),
       (p93)-[:DIRECTED]->(m22),
       (p89)-[:PRODUCED]->(m22),
       (p130)-[:REVIEWED {summary: "Quietly the best film of its year", rating: 54}]->(m22)
CREATE (p37)-[:ACTED_IN {roles: ["Captain Falridge"]}]->(m23),
       (p50)-[:ACTED_IN {roles: ["Mayor Lorholt"]}]->(m23),
       (p62)-[:ACTED_IN {roles: ["Inspector Belston"]}]->(m23),
       (p84)-[:ACTED_IN {roles: ["Professor Istwick"]}]->(m23),
       (p86)-[:ACTED_IN {roles: ["Sister Corston", "Quill"]}]->(m23),
       (p113)-[:DIRECTED]->(m23),
       (p12)-[:PRODUCED]->(m23)
CREATE (p26)-[:ACTED_IN {roles: ["Captain Almont", "Ava"]}]->(m24),
       (p42)-[:ACTED_IN {roles: ["Sister Almont"]}]->(m24),
       (p54)-[:ACTED_IN {roles: ["Captain Belden"]}]->(m24),
       (p91)-[:ACTED_IN {roles: ["Doctor Istley"]}]->(m24),
       (p0)-[:DIRECTED]->(m24),
       (p19)-[:WROTE]->(m24)
CREATE (p0)-[:ACTED_IN {roles: ["Professor Norley"]}]->(m25),
       (p15)-[:ACTED_IN {roles: ["Doctor Rosward"]}]->(m25),
       (p38)-[:ACTED_IN {roles: ["Agent Jungard"]}]->(m25),
       (p54)-[:ACTED_IN {roles: ["Mayor Norley"]}]->(m25),
       (p56)-[:ACTED_IN {roles: ["Sister Ostston"]}]->(m25),
       (p63)-[:DIRECTED]->(m25),
       (p106)-[:DIRECTED]->(m25)
CREATE (p12)-[:ACTED_IN {roles: ["Doctor Quenward"]}]->(m26),
       (p34)-[:ACTED_IN {roles: ["Doctor Falfield"]}]->(m26),
       (p44)-[:ACTED_IN {roles: ["Professor Lorgard"]}]->(m26),
       (p96)-[:ACTED_IN {roles: ["Doctor Torholt"]}]->(m26),
       (p109)-[:ACTED_IN {roles: ["Mayor Corbrook"]}]->(m26),
       (p20)-[:DIRECTED]->(m26),
       (p128)-[:REVIEWED {summary: "A patient film that earns its ending", rating: 62}]->(m26)
CREATE (p8)-[:ACTED_IN {roles: ["Inspector Alvale"]}]->(m27),
       (p60)-[:ACTED_IN {roles: ["Mayor Quenmont"]}]->(m27),
       (p63)-[:ACTED_IN {roles: ["Sister Marvale"]}]->(m27),
       (p78)-[:ACTED_IN {roles: ["Inspector Pelgard"]}]->(m27),
       (p118)-[:DIRECTED]->(m27),
       (p76)-[:WROTE]->(m27)
CREATE (p31)-[:ACTED_IN {roles: ["Inspector Ulmont"]}]->(m28),
       (p53)-[:ACTED_IN {roles: ["Captain Holward"]}]->(m28),
       (p68)-[:ACTED_IN {roles: ["Captain Everfield"]}]->(m28),
       (p85)-[:ACTED_IN {roles: ["Mayor Everston"]}]->(m28),
       (p56)-[:DIRECTED]->(m28)
CREATE (p48)-[:ACTED_IN {roles: ["Mayor Torwick"]}]->(m29),
       (p66)-[:ACTED_IN {roles: ["Agent Istwick"]}]->(m29),
       (p90)-[:ACTED_IN {roles: ["Doctor Lorridge"]}]->(m29),
       (p114)-[:ACTED_IN {roles: ["Captain Ulden"]}]->(m29),
       (p29)-[:DIRECTED]->(m29),
       (p94)-[:WROTE]->(m29)
CREATE (p17)-[:ACTED_IN {roles: ["Mayor Belward"]}]->(m30),
       (p19)-[:ACTED_IN {roles: ["Doctor Holden"]}]->(m30),
       (p48)-[:ACTED_IN {roles: ["Sister Norvale", "Pavo"]}]->(m30),
       (p52)-[:ACTED_IN {roles: ["Doctor Quenbrook"]}]->(m30),
       (p111)-[:ACTED_IN {roles: ["Sister Falden"]}]->(m30),
       (p113)-[:DIRECTED]->(m30)
CREATE (p14)-[:ACTED_IN {roles: ["Captain Rosgard"]}]->(m31),
       (p19)-[:ACTED_IN {roles: ["Sister Sarfield"]}]->(m31),
       (p29)-[:ACTED_IN {roles: ["Captain Almont"]}]->(m31),
       (p41)-[:ACTED_IN {roles: ["Agent Vesden"]}]->(m31),
       (p52)-[:DIRECTED]->(m31)
CREATE (p20)-[:ACTED_IN {roles: ["Captain Holbrook"]}]->(m32),
       (p46)-[:ACTED_IN {roles: ["Sister Quenden"]}]->(m32),
       (p110)-[:ACTED_IN {roles: ["Sister Norgard"]}]->(m32),
       (p114)-[:ACTED_IN {roles: ["Mayor Istmont"]}]->(m32),
       (p17)-[:DIRECTED]->(m32),
       (p82)-[:DIRECTED]->(m32),
       (p128)-[:REVIEWED {summary: "Warm, funny and a little sad", rating: 90}]->(m32)
CREATE (p61)-[:ACTED_IN {roles: ["Professor Holvale"]}]->(m33),
       (p87)-[:ACTED_IN {roles: ["Doctor Lorden", "Hale"]}]->(m33),
       (p98)-[:ACTED_IN {roles: ["Professor Everwick"]}]->(m33),
       (p118)-[:ACTED_IN {roles: ["Sister Ostston"]}]->(m33),
       (p121)-[:ACTED_IN {roles: ["Captain Sarward"]}]->(m33),
       (p6)-[:DIRECTED]->(m33),
       (p7)-[:PRODUCED]->(m33),
       (p33)-[:WROTE]->(m33)
CREATE (p25)-[:ACTED_IN {roles: ["Captain Corvale"]}]->(m34),
       (p27)-[:ACTED_IN {roles: ["Doctor Lorward"]}]->(m34),
       (p119)-[:ACTED_IN {roles: ["Inspector Torward"]}]->(m34),
       (p127)-[:ACTED_IN {roles: ["Mayor Kelwick"]}]->(m34),
       (p71)-[:DIRECTED]->(m34),
       (p28)-[:PRODUCED]->(m34),
       (p55)-[:WROTE]->(m34)
CREATE (p33)-[:ACTED_IN {roles: ["Sister Ostward"]}]->(m35),
       (p75)-[:ACTED_IN {roles: ["Captain Holley"]}]->(m35),
       (p76)-[:ACTED_IN {roles: ["Professor Wilvale"]}]->(m35),
       (p92)-[:ACTED_IN {roles: ["Agent Marley"]}]->(m35),
       (p103)-[:ACTED_IN {roles: ["Doctor Corley"]}]->(m35),
       (p63)-[:DIRECTED]->(m35),
       (p40)-[:PRODUCED]->(m35),
       (p130)-[:REVIEWED {summary: "Clever, cold and beautifully lit", rating: 84}]->(m35)
CREATE (p14)-[:ACTED_IN {roles: ["Agent Vesmont"]}]->(m36),
       (p29)-[:ACTED_IN {roles: ["Mayor Kelfield"]}]->(m36),
       (p35)-[:ACTED_IN {roles: ["Inspector Pelbrook", "Ulla"]}]->(m36),
       (p102)-[:ACTED_IN {roles: ["Captain Sarmont"]}]->(m36),
       (p109)-[:ACTED_IN {roles: ["Mayor Quenmont", "Nils"]}]->(m36),
       (p105)-[:DIRECTED]->(m36)
CREATE (p84)-[:ACTED_IN {roles: ["Sister Rosston"]}]->(m37),
       (p88)-[:ACTED_IN {roles: ["Mayor Belston"]}]->(m37),
       (p93)-[:ACTED_IN {roles: ["Mayor Belward"]}]->(m37),
       (p107)-[:ACTED_IN {roles: ["Inspector Norwick"]}]->(m37),
       (p77)-[:DIRECTED]->(m37),
       (p42)-[:PRODUCED]->(m37),
       (p128)-[:REVIEWED {summary: "Loud where it should whisper", rating: 44}]->(m37)
CREATE (p128)-[:FOLLOWS]->(p129), (p129)-[:FOLLOWS]->(p130), (p130)-[:FOLLOWS]->(p128)
