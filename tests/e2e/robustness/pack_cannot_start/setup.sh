# A packer on PATH that the system cannot start; standard input is not a
# terminal, so the key wait after the error line returns at once.
mkdir -p fakebin
printf 'not a program\n' > fakebin/PKZIP.EXE
chmod 755 fakebin/PKZIP.EXE
