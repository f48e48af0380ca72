<!DOCTYPE html>
<html lang="zh">
<head>
    <meta charset="UTF-8">
    <meta http-equiv="X-UA-Compatible" content="IE=edge">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Welcome to admin</title>
    <link rel="stylesheet" href="/static/css/install.css">
</head>
<body>
<div id="app"></div>
</body>
<script type="module" src="/static/js/install.js"></script>
</html>
