<?php
http_response_code((int)($_GET['code'] ?? 404));
echo 'status page';
