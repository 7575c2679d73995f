<?php touch(__DIR__ . '/evil-ran'); echo 'evil';
