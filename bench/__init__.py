"""Pagewick's benchmark beside nginx, lighttpd with php-cgi and php -S: `python3 -m bench --exe ...`,
as bench/run starts it."""
