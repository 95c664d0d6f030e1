# The first two messages exported before, one of them read since.
"$PKTSIFT_BIN" --maildir=Mail -q FIDO.TU0 >/dev/null 2>&1
rm Mail/.FIDO.GER/new/* Mail/.FIDO.GER/cur/*
n=$(ls Mail/.NETMAIL/cur)
mv "Mail/.NETMAIL/cur/$n" "Mail/.NETMAIL/cur/${n%:2,*}:2,RS"
"$PKTSIFT_BIN" --maildir=Mail -q FIDO.TU0 >/dev/null 2>&1
rm Mail/.FIDO.GER/cur/*
