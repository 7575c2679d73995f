<?php
header('Content-Type: application/octet-stream');
readfile(__DIR__ . '/data.bin');
