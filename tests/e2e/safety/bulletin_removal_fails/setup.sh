# A packer that packs, but fails every removal.
mkdir -p fakebin
printf '#!/bin/sh\nif [ "$1" = "-d" ]; then echo "PKZIP.EXE: cannot delete" >&2; exit 3; fi\nexec "$PKTSIFT_BINDIR/PKZIP.EXE" "$@"\n' > fakebin/PKZIP.EXE
chmod 755 fakebin/PKZIP.EXE
