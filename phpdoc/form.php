<!DOCTYPE html>
<html lang="en">
<head><meta charset="UTF-8"><title>Form</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>A form</h1>
<form method="post" action="result.php?from=form">
  <label>Your name <input name="name" value="Ada"></label>
  <label>A number <input name="number" value="42"></label>
  <button type="submit">Send</button>
</form>
<p><a href="index.php">Back</a></p>
</body>
</html>
