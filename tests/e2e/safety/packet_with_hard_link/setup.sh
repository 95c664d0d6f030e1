# A second name of the packet would keep the old one: refused before the unpack.
ln SMALL.TU0 OTHER.TU0
