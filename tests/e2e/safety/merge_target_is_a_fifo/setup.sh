# A FIFO where the target archive would be: refused, no hang.
mkfifo OLDMAIL.000
