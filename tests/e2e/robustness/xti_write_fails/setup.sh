# An unpacker that lifts the file-size limit for itself, so that only
# pktsift's own writes meet it.
mkdir -p fakebin
printf '#!/bin/bash\nulimit -S -f unlimited\nexec "$REAL_PKUNZIP" "$@"\n' > fakebin/PKUNZIP.EXE
chmod 755 fakebin/PKUNZIP.EXE
