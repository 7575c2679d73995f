<?php
header('Content-Type: text/css');
echo 'body { color: blue; }';
