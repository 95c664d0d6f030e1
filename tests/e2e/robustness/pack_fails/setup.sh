# A packer that says why and exits non-zero: the archive stays the old one.
mkdir -p fakebin
printf '#!/bin/sh\necho "PKZIP.EXE: disk error" >&2\nexit 3\n' > fakebin/PKZIP.EXE
chmod 755 fakebin/PKZIP.EXE
