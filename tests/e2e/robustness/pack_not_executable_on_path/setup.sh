# A PKZIP.EXE without execute permission first on PATH is passed over, as a
# shell passes it over; the companion packs.
mkdir -p fakebin
printf '#!/bin/sh\ntouch "$PWD/WRONG-PACKER-RAN"\n' > fakebin/PKZIP.EXE
chmod 644 fakebin/PKZIP.EXE
