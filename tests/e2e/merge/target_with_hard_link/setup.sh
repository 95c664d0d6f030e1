# The target has a second name, which would keep the old target.
ln OLDMAIL.000 BACKUP.000
