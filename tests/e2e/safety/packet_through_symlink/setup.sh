# The packet given through a link: the file it names is replaced, the link stays.
ln -s SMALL.TU0 LINK.TU0
